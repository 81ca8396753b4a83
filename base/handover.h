#pragma once

namespace base {

// Another program may take over this process by exec (the same process,
// its signal mask and pending signals kept). A thread that takes signals
// must stop first: a signal it took just before the exec would be lost
// with it, where left pending it reaches the new program.
using HandOverStop = void (*)();
void onHandOver(HandOverStop stop);

// Runs what onHandOver registered; the exec follows at once.
void prepareHandOver();

}  // namespace base
