#include "vantrel/desktop.h"

int main() {
  vantrel::run_application();
  return 0;
}
