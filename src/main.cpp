// The process entry: hands control to the shell's start-up.
#include "platform/fatal.hpp"
#include "src/shell.hpp"

namespace {
void program_main() { quellmarch::run(); }
}  // namespace

int main() {
    platform::install_allocation_failure_handler();
    program_main();
    return 0;
}
