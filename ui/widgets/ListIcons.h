#pragma once

// The small pictures of the main window's lists, drawn rather than loaded: the direction of a logged
// packet, the mode of an application, a program and a site.

#include <QIcon>

namespace hv {

enum class ListImage { Inbound, Outbound, Program, Allow, Filter, Deny, Site };

QIcon listIcon(ListImage image);
// The picture of an application list's mode image number (2 allow, 3 filter, 4 deny).
QIcon modeIcon(int image);

} // namespace hv
