#include <cstdlib>

#include "shell/gtk/gtk_platform.h"
#include "vantrel/desktop.h"

namespace vantrel {

void run_application() {
  const int status = assemble_application().run(make_context, shell::gtk::make_platform());
  // The shell has released its services by now; the process ends with the loop's status.
  std::exit(status);
}

}  // namespace vantrel
