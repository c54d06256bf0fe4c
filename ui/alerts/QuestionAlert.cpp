/*
 * Builds the body shared by the alerts that ask something: picture, program band, message, check
 * boxes and buttons. The content supplied by the model decides what appears, and the constructor
 * lays it out from top to bottom. Check boxes and buttons report straight to the AlertCenter under
 * the alert's kind, and the window keeps no answer of its own. It does not close itself on a click
 * either; QtAlertViews removes it through destroyAlert().
 */
#include "ui/alerts/QuestionAlert.h"

#include "platform/StringTable.h"
#include "trust/Publishers.h"
#include "ui/widgets/CoolButton.h"
#include "ui/widgets/PlainText.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace hv {

namespace {

constexpr int kWidth = 340;
constexpr int kHeaderHeight = 46;

// The templates' own messages where the model leaves the text to the template.
const char kProcessStartText[] =
    "A program that was not run during training is starting.\n\nClick 'Details/Options' to investigate "
    "this issue further. Ignore this alert to block this program.";
const char kProcessStartRepeatText[] =
    "This process is attempting to run, but was previously blocked.\n\nSelect 'Allow' to allow this "
    "activity going forward. Ignore this alert or select 'Block' and the process will remain blocked.";
const char kCpuText[] = "This process has exceeded its normal CPU Usage.\n\nClick 'Details/Options' to "
                        "investigate this issue further. Ignore this alert to allow this activity.";
const char kMailText[] = "Outbound e-mail has been stopped. Select 'Allow' to let it flow again or 'Block' "
                         "to keep it stopped.";

// Two layouts count as repeats. They are taller, and the process-start one also has its own text.
bool isRepeat(uint32_t templateId) {
    return templateId == kLayoutApplicationRepeat || templateId == kLayoutProcessStartRepeat;
}

} // namespace

// Mail is 340 by 214, a repeat 340 by 318 and the rest 340 by 296. QtAlertViews::windowSize()
// reports the same figures to the model and the constructor fixes the window to them, so sizes
// must be changed here and not in the layout.
QSize QuestionAlert::sizeFor(AlertKind kind, uint32_t templateId) {
    if (kind == AlertKind::Mail)
        return {kWidth, 214};
    return {kWidth, isRepeat(templateId) ? 318 : 296};
}

QuestionAlert::QuestionAlert(AlertCenter& center, const AlertWindowContent& content)
    : m_center(center), m_kind(content.kind) {
    setObjectName(QStringLiteral("alert-%1").arg(alertKindName(content.kind)));
    setFixedSize(sizeFor(content.kind, content.templateId));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 10);
    layout->setSpacing(0);
    layout->addWidget(new HeaderPicture(content.headerImage, kHeaderHeight, false, this));
    // Mail concerns no single program, so its alert gets no name, publisher or trust box. This is
    // also why it can be lower than the others.
    if (content.kind != AlertKind::Mail)
        layout->addWidget(makeBand(content));

    auto* body = new QVBoxLayout;
    body->setContentsMargins(12, 10, 12, 0);
    body->setSpacing(8);
    addMessage(body, content);
    // The stretch takes up the spare height of the fixed-size window and keeps the buttons at the
    // bottom whatever the length of the message.
    body->addStretch(1);
    addButtons(body, content);
    layout->addLayout(body, 1);
}

void QuestionAlert::addMessage(QVBoxLayout* body, const AlertWindowContent& content) {
    m_message = wrappedLabel(messageOf(content), this);
    m_message->setObjectName(QStringLiteral("message"));
    body->addWidget(m_message);
    if (content.kind != AlertKind::Mail)
        return;
    // The e-mail alert shows the checker's text in bold, and what the alert is about under it.
    QFont bold = m_message->font();
    bold.setBold(true);
    m_message->setFont(bold);
    body->addWidget(wrappedLabel(QString::fromUtf8(kMailText), this));
}

void QuestionAlert::addButtons(QVBoxLayout* body, const AlertWindowContent& content) {
    // The box is created for every alert, but when it is not wanted it stays hidden and outside
    // the layout, so it leaves no gap.
    m_doNotAskAgain = new QCheckBox(QStringLiteral("Do not ask again"), this);
    m_doNotAskAgain->setVisible(content.doNotAskAgainShown);
    // A tick reaches the model at once rather than with the answer, so the model already knows it
    // when a button is clicked.
    connect(m_doNotAskAgain, &QCheckBox::toggled, this,
            [this](bool on) { m_center.setChecked(m_kind, AlertCheck::DoNotAskAgain, on); });
    if (content.doNotAskAgainShown)
        body->addWidget(m_doNotAskAgain);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_details = new CCoolButton(QStringLiteral("Details/Options"), this);
    // A hidden button takes no room in the row, and the stretch after it keeps Allow and Block at
    // the right edge.
    m_details->setVisible(content.detailsShown);
    connect(m_details, &QAbstractButton::clicked, this,
            [this] { m_center.answer(m_kind, AlertAnswer::Details); });
    buttons->addWidget(m_details);
    buttons->addStretch(1);
    m_allow = new QPushButton(fromStd(content.allowCaption), this);
    m_block = new QPushButton(fromStd(content.blockCaption), this);
    for (QPushButton* button : {m_allow, m_block}) {
        button->setMinimumWidth(92);
        // An auto-default button would take over the default mark when it gets the focus, and the
        // mark has a meaning here. Tab-only focus also keeps a mouse click from moving the
        // keyboard focus.
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::TabFocus);
        buttons->addWidget(button);
    }
    // The button the countdown ends with is marked, so that the user sees what waiting will do.
    m_allow->setDefault(content.defaultButton == AlertButton::Allow);
    m_block->setDefault(content.defaultButton == AlertButton::Block);
    connect(m_allow, &QPushButton::clicked, this, [this] { m_center.answer(m_kind, AlertAnswer::Allow); });
    connect(m_block, &QPushButton::clicked, this, [this] { m_center.answer(m_kind, AlertAnswer::Block); });
    body->addLayout(buttons);
}

// Builds the grey strip that identifies the program. Name and publisher are shortened to one line
// each, and their tooltips carry the full text.
QWidget* QuestionAlert::makeBand(const AlertWindowContent& content) {
    auto* band = new GreyBand(false, this);
    auto* layout = new QVBoxLayout(band);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(3);
    m_name = boldLabel(QString(), band);
    m_name->setObjectName(QStringLiteral("name"));
    const QString name = fromStd(content.name);
    // The 26 pixels are the margins around the text: 1 on each side of the window and 12 on each
    // side of the band. That leaves 340 - 26 = 314 for the name, so this figure has to follow any
    // change to the margins.
    m_name->setText(elideWithDots(name, m_name->fontMetrics(), kWidth - 26));
    m_name->setToolTip(plainToolTip(name));
    layout->addWidget(m_name);
    const QString publisher = publisherLineText(content.publisherText);
    auto* line = new QLabel(band);
    line->setObjectName(QStringLiteral("publisher"));
    // A label guesses the format of its text by default. The publisher's name comes from outside,
    // so markup in it must show as plain characters.
    line->setTextFormat(Qt::PlainText);
    line->setText(elideWithDots(publisher, line->fontMetrics(), kWidth - 26));
    line->setToolTip(plainToolTip(publisher));
    layout->addWidget(line);
    m_trust = new QCheckBox(QStringLiteral("Trust this Publisher"), band);
    m_trust->setEnabled(content.trustEnabled);
    connect(m_trust, &QCheckBox::toggled, this,
            [this](bool on) { m_center.setChecked(m_kind, AlertCheck::Trust, on); });
    layout->addWidget(m_trust);
    return band;
}

QString QuestionAlert::messageOf(const AlertWindowContent& content) const {
    // A text from the model takes precedence; the built-in ones fill in only when it is empty.
    // Application and mail alerts have no built-in text here and would show an empty message.
    if (!content.message.empty())
        return fromStd(content.message);
    switch (content.kind) {
    case AlertKind::ProcessStart:
        return QString::fromUtf8(isRepeat(content.templateId) ? kProcessStartRepeatText : kProcessStartText);
    case AlertKind::Performance:
        return QString::fromUtf8(kCpuText);
    default:
        return {};
    }
}

void QuestionAlert::setCaption(AlertButton button, const std::string& caption) {
    // Replaces the text of one button while the window stays open. The other button and the
    // default mark are untouched.
    if (button == AlertButton::Allow)
        m_allow->setText(fromStd(caption));
    else if (button == AlertButton::Block)
        m_block->setText(fromStd(caption));
}

// The dialog's OK: Block in the application and process-start alerts, Allow in the others.
QAbstractButton* QuestionAlert::okButton() const {
    // This depends on the kind alone, so it may be a different button from the one marked through
    // content.defaultButton.
    return m_kind == AlertKind::Application || m_kind == AlertKind::ProcessStart ? m_block : m_allow;
}

} // namespace hv
