/*
 * Entry point: hands the whole process to run, which never returns.
 */
#include "app/run.hpp"

int main() {
  zarn::app::run();
}
