#pragma once

namespace client::rpc {

// Makes every event engine that the library creates from now on a stand-in
// that builds the library's own engine (a pool of one thread per CPU and a
// timer thread) only when it is first asked for work. Call before the
// library is first used.
void deferEventEngine();

}  // namespace client::rpc
