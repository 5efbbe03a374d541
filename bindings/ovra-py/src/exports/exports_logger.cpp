// ovra_init_logger: the host turns on the library's log output.
#include "codec/arguments.hpp"
#include "exports/export_guard.hpp"
#include "exports/logger.hpp"
#include "ovra.h"

using namespace ovra::binding;

// The level buffer is checked before it is read. The bool that init_logger returns is not passed
// on: the status reports only a broken buffer or a thrown fault.
void ovra_init_logger(OvraBuffer level, OvraCallStatus* status) {
  guard_export_void(status, [&] {
    ArgumentBuffer level_arg("level", level);
    if (auto refused = refuse_broken_buffers({&level_arg})) {
      set_failure(status, *refused);
      return;
    }
    init_logger(level_arg.take_text());
  });
}
