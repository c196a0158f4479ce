// Tamvirel's entry point (a placeholder until the main window exists).
#include <cstdio>

int main() {
    std::puts("Tamvirel v0.9: the main window is not built yet.");
    return 0;
}
