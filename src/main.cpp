#include "host/run.hpp"

// Hands the default run steps to program_entry and returns its exit code.
int main() {
    return arvelle::program_entry();
}
