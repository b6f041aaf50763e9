#include <cstdio>

int main() {
  std::puts("VyR Launcher 0.2.71");
  return 0;
}
