/*
 * Wires the single-instance, deep-link and opener services, the shared PendingSignIn state and the
 * set-up step into one builder, left unbuilt for the caller.
 */
#include "shell/services/deep_link.h"
#include "shell/services/opener.h"
#include "shell/services/single_instance.h"
#include "vantrel/desktop.h"

namespace vantrel {

shell::Builder assemble_application() {
  shell::Builder builder;
  builder.service(shell::single_instance::service(on_second_instance))
      .service(shell::deep_link::service())
      .service(shell::opener::service())
      .manage_new<PendingSignIn>()
      .setup(on_setup);
  return builder;
}

}  // namespace vantrel
