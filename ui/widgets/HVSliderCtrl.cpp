#include "ui/widgets/HVSliderCtrl.h"

#include "ui/widgets/Look.h"

#include <QSignalBlocker>

namespace hv {

CHVSliderCtrl::CHVSliderCtrl(QWidget* parent) : QSlider(Qt::Vertical, parent) {
    setRange(0, 2);
    setPageStep(1);
    setSingleStep(1);
    setTickPosition(QSlider::NoTicks);
    // Position 0 (High) is the top, as on the page's scale.
    setInvertedAppearance(true);
    setInvertedControls(true);
    setStyleSheet(sliderStyleSheet());
    setCursor(Qt::PointingHandCursor);
}

void CHVSliderCtrl::setPositionQuietly(int position) {
    const QSignalBlocker block(this);
    setValue(position);
}

} // namespace hv
