// halvane without windows: the controller as `halvane --headless` runs it, whatever the command line.

#include "app/ControllerMain.h"

int main(int argc, char** argv) {
    return hv::controllerMain(argc, argv, {});
}
