#pragma once
// The children's side of CExecutableWriting: a start holds the gate from before its
// clone until the child runs, when the descriptor table has been copied.

namespace drelm {

// Waits while a CExecutableWriting is alive. Returns EDEADLK, without entering, when
// the calling thread holds one itself (it would wait for itself); 0 once entered.
int enterChildStart() noexcept;
// Async-signal-safe: the child that shares our memory calls it first thing.
void leaveChildStart() noexcept;

}  // namespace drelm
