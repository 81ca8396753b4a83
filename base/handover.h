#pragma once

namespace base {

// Another program may take over this process by exec (the same process,
// its signal mask and pending signals kept). A thread that takes signals
// must stop first: a signal it took just before the exec would be lost
// with it, where left pending it reaches the new program. Resume starts
// the thread again when the exec failed.
using HandOverStep = void (*)();
void onHandOver(HandOverStep stop, HandOverStep resume);

// Runs the stop that onHandOver registered; the exec follows at once.
void prepareHandOver();
// The exec failed: runs the resume.
void handOverFailed();

}  // namespace base
