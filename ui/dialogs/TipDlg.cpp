/*
 * Shows one tip at a time, holding just its id and looking the text up whenever the id changes.
 * The dialog stores nothing itself: the caller runs it and, once it is accepted, reads the box
 * through showAtStartup.
 */
#include "ui/dialogs/TipDlg.h"

#include "platform/StringTable.h"
#include "ui/core/Tips.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace hv {

CTipDlg::CTipDlg(uint32_t firstTip, bool showAtStartup, QWidget* parent) : QDialog(parent), m_tip(firstTip) {
    setWindowTitle("Halvane 6.0 Tip of the Day");
    setMinimumWidth(440);

    auto* frame = new QWidget(this);
    frame->setObjectName("tipFrame");
    // The "#tipFrame" selector keeps the border to the frame itself; a bare rule would also draw
    // it around the labels inside.
    frame->setStyleSheet("#tipFrame { background: white; border: 1px solid rgb(134, 134, 134); }");
    auto* heading = new QLabel("Did you know…", frame);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() + 5);
    font.setBold(true);
    heading->setFont(font);
    m_text = new QLabel(frame);
    m_text->setWordWrap(true);
    m_text->setMinimumHeight(90);
    m_text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    QFont textFont = m_text->font();
    textFont.setPointSizeF(textFont.pointSizeF() + 1);
    m_text->setFont(textFont);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(18, 14, 18, 14);
    frameLayout->addWidget(heading);
    frameLayout->addWidget(m_text, 1);

    m_show = new QCheckBox("Show this screen at startup", this);
    m_show->setChecked(showAtStartup);
    auto* next = new QPushButton("&Next Tip", this);
    auto* close = new QPushButton("&Close", this);
    // As the default button, "Close" also answers the Enter key, which therefore accepts the
    // dialog.
    close->setDefault(true);
    connect(next, &QPushButton::clicked, this, &CTipDlg::nextTip);
    // Closes with accept, not reject, because the caller tells this button from Escape by the
    // result code.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_show);
    buttons->addStretch(1);
    buttons->addWidget(next);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame, 1);
    layout->addLayout(buttons);
    // Needs m_text, so it comes after the label is made.
    showTip();
}

bool CTipDlg::showAtStartup() const {
    return m_show->isChecked();
}

void CTipDlg::nextTip() {
    // Steps by id, so 23012 is followed by 23000 and the walk never ends.
    m_tip = nextTipId(m_tip);
    showTip();
}

void CTipDlg::showTip() {
    m_text->setText(QString::fromStdString(loadString(m_tip)));
}

} // namespace hv
