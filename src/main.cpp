/*
 * Hands control to tarn::run and exits with 0 once it returns.
 */
#include "lib/run.hpp"

int main() {
  tarn::run();
}
