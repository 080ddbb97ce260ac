#include <fmt/format.h>

#include <cstdio>

int main(int, char**) {
    fmt::print(stderr, "orvintale: nothing to run yet\n");
    return 2;
}
