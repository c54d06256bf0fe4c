#pragma once

// A vertical slider of three positions (0 at the top) laid over the main window's page: the security
// levels and the process inspection mode.

#include <QSlider>

namespace hv {

class CHVSliderCtrl : public QSlider {
    Q_OBJECT
public:
    explicit CHVSliderCtrl(QWidget* parent = nullptr);
    // Moves the thumb without reporting a movement.
    void setPositionQuietly(int position);
};

} // namespace hv
