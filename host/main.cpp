// The small program people run: hands its command line to the library and waits for it to end.
// With a null token the library stops on SIGINT or SIGTERM.
#include <cstdint>

#include "vellorin/vellorin.h"

int main(int argc, char** argv) {
    start_app(nullptr, static_cast<int32_t>(argc), argv);
    return 0;
}
