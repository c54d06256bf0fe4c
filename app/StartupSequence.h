#pragma once

// The controller's start-up once its preconditions hold, in an order where each part finds what it
// needs already up: the driver is open before anything is sent to it, the rule manager exists before
// the e-mail monitor reads its settings, the permission table exists before the decision policy and
// the integrity passes use it, and the event handling is made before the first notification read.
// COM, the debug privilege, the owner-drawn menus' window hook, the skins, control containment, the
// splash screen and the tip dialog belong to a desktop with windows and have no counterpart in the
// headless controller; the dial-up notification is missing on this host, which leaves that feature
// off (noteMissingDialUpNotification).
//
// The hooks the steps give the parts capture the parts, never the sequence: a part may still call one
// while the parts are let go of, after the sequence itself is gone.

namespace hv {

class CHV4App;
struct AppParts;

class StartupSequence {
public:
    // The parts and the application must outlive the sequence; the desktop builds its main window
    // over the application.
    StartupSequence(AppParts& parts, CHV4App& app);
    StartupSequence(const StartupSequence&) = delete;
    StartupSequence& operator=(const StartupSequence&) = delete;

    // Times are written the user's way: the time category follows the environment's locale. The
    // first step of all.
    static void initialiseFramework();
    // Makes the parts, from the publisher checks to the main window with its event handling.
    void makeParts();
    // Sets them to work: the first notification read and the sampling thread, then the integrity
    // passes and the first saves, the instance watch and the main window's timers.
    void beginRunning();
    // Whether this is the program's first run on this machine; known once the parts run.
    bool firstRun() const { return m_firstRun; }

private:
    // The steps of makeParts(), in its order.
    void createPublisherVerifier();
    void createAliveEvent();
    void sendOwnComponentPaths();
    void loadSettingsAndMailBaselines();
    void openLogDatabase();
    void loadServiceNames();
    void loadRuleManagerState();
    void createPermissionTable();
    void createOwnProgramRule();
    void setBrowseNewProcess();
    void loadQuarantineAndPerfBaseline();
    void createDecisionPolicy();
    void createMainWindow();
    void createWindowCommands();
    // The steps of beginRunning(), in its order.
    void checkFirstRun();
    void evaluateMailCheckers();
    void startNotificationReads();
    void noteMissingDialUpNotification();
    void startSamplingThread();
    void checkPermissionListIntegrity();
    void checkRuleBaseIntegrity();
    void sharePermissionTable();
    void finalSaves();
    void watchInstanceEvent();
    void startMainWindowTimers();

    AppParts& m_parts;
    CHV4App& m_app;
    bool m_firstRun = false;
};

} // namespace hv
