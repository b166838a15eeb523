/*
 * Runs the window process; what run_window_process returns becomes the exit status.
 */
#include "host/window_app.hpp"

int main(int argc, char** argv) {
    return quorvane::host::run_window_process(argc, argv);
}
