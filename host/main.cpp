// quorvane: the desktop host around the core.
#include "host/application.hpp"

int main(int argc, char** argv) {
    return quorvane::host::run_application(argc, argv);
}
