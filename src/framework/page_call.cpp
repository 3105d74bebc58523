#include "framework/page_call.hpp"

namespace tarn {

// Out of line: inlined into the callers' lambdas, GCC 12 at -O3 takes the null it moves for
// uninitialised (-Wmaybe-uninitialized).
void Responder::answer_done(const Result<void>& done) {
  if (done) {
    resolve(Json());
  } else {
    reject(done.error().message);
  }
}

}  // namespace tarn
