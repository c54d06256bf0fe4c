#pragma once

// The controller's main: the command line, the one-shot commands, the settings store and the
// application object's run. The program's main passes the desktop factory of its build: none for the
// build without windows, the Qt desktop for the desktop build.

#include "app/Desktop.h"

namespace hv {

int controllerMain(int argc, char** argv, const DesktopFactory& makeDesktop);

} // namespace hv
