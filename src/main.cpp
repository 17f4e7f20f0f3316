#include "kit/plugin/plugin.hpp"

int main(int, char**) { return 0; }
