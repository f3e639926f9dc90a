#include "Registration.h"

namespace varnor {

void RegisterWorkerTypes() {
  // The books-folder source, the clean-up process and the producers register here.
}

}  // namespace varnor
