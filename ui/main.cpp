// halvane: the firewall controller with its windows. Without a display, or with --headless, it runs
// as the controller without windows does.

#include "app/ControllerMain.h"
#include "ui/QtDesktop.h"

int main(int argc, char** argv) {
    return hv::controllerMain(argc, argv, hv::makeQtDesktop);
}
