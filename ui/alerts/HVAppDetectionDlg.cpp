/*
 * Shows one blocked packet with the program behind it and hands the user's decision to the alert
 * center. The window owns the alert's details until it is answered or closed unanswered; the
 * details then go back to the center and the window finishes. The kind of the packet, not the
 * template id, decides the header picture, the number of text boxes and the preset of the remember
 * box.
 */
#include "ui/alerts/HVAppDetectionDlg.h"

#include "events/AlertKeys.h"
#include "platform/StringTable.h"
#include "platform/TextFormat.h"
#include "rules/App.h"
#include "ui/alerts/AlertArt.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace hv {

namespace {

constexpr uint32_t kStringParentAccess = 1259;
constexpr uint32_t kStringBlockedPacketLine = 1327;
constexpr uint32_t kStringIncoming = 1248;
constexpr uint32_t kStringOutgoing = 1249;

uint32_t headerOf(const CHVPacket& packet) {
    if (isParentKind(packet))
        return kImageAccessParent;
    return packet.m_inbound ? kImageAccessInbound : kImageAccessOutbound;
}

// The key path, or "PID n" for a packet that names no program.
std::string keyText(const CHVPacket& packet) {
    const std::string& key = networkKey(packet);
    if (!key.empty())
        return key;
    // A parent alert is about the parent process, so its id is the one shown: a parent pid of 4312
    // gives "PID 4312".
    const uint32_t pid = isParentKind(packet) ? packet.m_parentPid : packet.m_pid;
    return formatText("PID %d", {pid});
}

} // namespace

std::string blockedPacketLine(const CHVPacket& packet) {
    return formatString(kStringBlockedPacketLine,
                        {packet.m_dateText, packet.m_timeText,
                         loadString(packet.m_inbound ? kStringIncoming : kStringOutgoing),
                         packet.m_protocolText, packet.m_srcText, packet.m_dstText});
}

// The details must not be null. The base class is initialised first, so headerOf still reads the
// packet through the parameter before the pointer is moved into the member.
CHVAppDetectionDlg::CHVAppDetectionDlg(AlertCenter& center, std::unique_ptr<AccessDetails> details,
                                       uint32_t templateId)
    : DetailsWindow(center, headerOf(details->packet)), m_details(std::move(details)) {
    // The template id sets only the object name.
    setObjectName(templateId == kLayoutParentAccessWindow ? QStringLiteral("access-parent")
                                                          : QStringLiteral("access"));
    const CHVPacket& p = m_details->packet;
    const std::string key = keyText(p);
    // The key serves both as the file the band is about and as the source of its name; if no
    // description is found for it, the name line shows the key itself.
    addSubject(QStringLiteral("Access to the Network/Internet has been blocked for:"), key, key);

    const bool parent = isParentKind(p);
    // A parent alert needs two boxes: the first relates the parent's description to the path of
    // the application it stands behind, the second holds the packet line. Otherwise the packet
    // line is the only box and m_second stays null.
    if (parent) {
        const CHVApp parentApp(key);
        m_first = addTextBox(
            fromStd(formatString(kStringParentAccess, {parentApp.m_description, p.m_appPath})), true, 4);
        m_second = addTextBox(fromStd(blockedPacketLine(p)), false, 2);
    } else {
        m_first = addTextBox(fromStd(blockedPacketLine(p)), true, 3);
    }
    m_remember = new QCheckBox(QStringLiteral("Remember this setting"), this);
    // Remembering is preset for a parent application only; for others the user has to tick it.
    m_remember->setChecked(parent);
    body()->addWidget(m_remember);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_allow = addButton(row, QStringLiteral("Allow Access"));
    m_block = addButton(row, QStringLiteral("Block Access"));
    body()->addLayout(row);
    connect(m_allow, &QPushButton::clicked, this, [this] { answer(true); });
    connect(m_block, &QPushButton::clicked, this, [this] { answer(false); });
}

QString CHVAppDetectionDlg::firstText() const {
    return m_first ? m_first->toPlainText() : QString();
}

QString CHVAppDetectionDlg::secondText() const {
    return m_second ? m_second->toPlainText() : QString();
}

// Enter blocks: the safe answer when the user did not mean to answer.
QAbstractButton* CHVAppDetectionDlg::okButton() const {
    return m_block;
}

void CHVAppDetectionDlg::answer(bool allow) {
    // The held details stand for a question still open: with none left, a further click returns
    // here and reports nothing. packet() reads through the same pointer, so it must not be called
    // after the hand-over.
    if (!m_details)
        return;
    // Blocking never trusts the publisher, even with the trust box ticked. The access answer is
    // passed on first, then the publisher's name if there is one.
    const std::string trusted = allow ? publisherToTrust() : std::string();
    m_center.accessAnswered(std::move(m_details), allow, m_remember->isChecked());
    if (!trusted.empty())
        m_center.trustPublisher(trusted);
    finish();
}

void CHVAppDetectionDlg::closeUnanswered() {
    // Nothing is handed back a second time when the question was already answered; the window
    // still finishes.
    if (m_details)
        m_center.accessClosed(std::move(m_details));
    finish();
}

} // namespace hv
