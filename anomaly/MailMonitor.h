#pragma once

// The outbound e-mail monitor: files the SMTP commands and attachments the driver reports into the
// base list while e-mail training runs and into the current list afterwards, ends training when the
// base list covers more days than "SmtpTraining", and after training tests the current list against
// the checkers at every "DATA" command and every attachment. A departure blocks all outbound e-mail
// and raises the e-mail alert, once: not while the alert is open or mail is already blocked.
//
// Times are the notifications' own, so nothing here reads a clock. Everything runs on the
// user-interface thread.

#include "anomaly/MailCheckers.h"
#include "anomaly/SmtpRecord.h"
#include "settings/GeneralSettings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace hv {

// What the monitor asks of the rest of the program. Every hook may be left empty.
struct MailHooks {
    // Whether the e-mail alert window exists.
    std::function<bool()> alertOpen;
    // Shows the e-mail alert with the checker's text.
    std::function<void(const std::string&)> showAlert;
    // The default beep that goes with the alert.
    std::function<void()> beep;
    // Sets "BlockMail" to 1, stores it and sends it to the driver: the rule manager's SetBlockMail(1).
    // Left empty, the monitor only sets the value in the settings it was given.
    std::function<void()> blockMail;
    // Writes one SMTP command line to the log database ("EmailDetection" 2).
    std::function<void(std::string_view line)> logCommand;
    // After each save of the lists: empty when both files were written, else which file (or folder)
    // could not be and why.
    std::function<void(const std::string& failure)> listsSaved;
};

// What one command or attachment led to.
struct MailOutcome {
    bool checked = false; // the checkers were asked
    bool normal = true;   // what they answered
    bool alerted = false; // mail was blocked and the alert shown
    std::string text;     // the alert text of a departure
};

class CMailMonitor {
public:
    // `settings` are the rule manager's values ("EmailDetection", "SmtpTraining", "BlockMail"), read
    // afresh at every call. The lists are kept in "smbsec.dat" and "smcsec.dat" in `folder`; an empty
    // folder keeps them in memory only.
    CMailMonitor(ManagerSettings& settings, std::string folder, MailHooks hooks = {});
    // Replaces the hooks: the parts they reach may come up after the monitor, which is loaded early.
    void SetHooks(MailHooks hooks) { m_hooks = std::move(hooks); }

    // Start-up: loads both lists, lets the checkers learn from the base list and sets the training flag.
    void Start();

    // A command line of an outgoing SMTP session, with the notification's FILETIME or with its record
    // time (seconds since 1970) already worked out.
    MailOutcome OnSmtpCommand(std::string_view line, uint64_t fileTime);
    MailOutcome OnSmtpCommandAt(std::string_view line, int64_t time);
    // An attachment in the message being sent: marks the newest message start of the list in use.
    MailOutcome OnSmtpAttachment();

    // Drops what is more than a day older than the newest record of the current list and asks the
    // checkers: true when the traffic is normal, else false with the alert text.
    bool CheckCurrentList(std::string& text);

    void LoadMailLists();
    // Writes both files; false when one could not be written (the lists stay as they are).
    bool SaveMailLists() const;
    // Empties both lists and saves them; the checkers forget what they learned and training starts
    // anew.
    void ResetMailLists();
    // Training runs while "SmtpTraining" is at least the days the base list covers.
    void UpdateMailTraining();
    // The user allowed the mail that raised the alert: the current traffic newer than the base list's
    // newest record is copied into the base list (an empty base list takes nothing), both lists are
    // saved and the checkers learn again.
    void AcceptRecentMail();

    bool Training() const { return m_training; }
    const CSMTPBase& Base() const { return m_base; }
    const CSMTPList& Current() const { return m_current; }
    CCheckerList& Checkers() { return m_checkers; }

private:
    void appendRecord(CSMTPList& list, std::string_view line, int64_t time);
    bool recordInTraining(std::string_view line, int64_t time);
    MailOutcome recordAfterTraining(std::string_view line, int64_t time);
    MailOutcome checkAndBlock();
    std::string filePath(const char* name) const;

    ManagerSettings& m_settings;
    std::string m_folder;
    MailHooks m_hooks;
    CSMTPBase m_base;
    CSMTPList m_current;
    CCheckerList m_checkers;
    bool m_training = true;
};

} // namespace hv
