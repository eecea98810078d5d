// What the POSIX and the Windows folders share: a folder holds the one above
// it, so that the walk's files can be opened from their folders after the
// walk, and a long chain of them is let go of without recursion. Included
// by one folders_*.cc alone, into its unnamed namespace's reach. The
// platform layer uses only the standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_FOLDER_CHAIN_H
#define TOOLS_APEDEMUX_PLATFORM_FOLDER_CHAIN_H

#include <memory>
#include <utility>

namespace {

// Lets go of |up| and of the folders above it that nothing else holds,
// one after another rather than each inside the destructor of the one
// below: no depth runs out of stack.
template <typename Folder>
void DropAbove(std::shared_ptr<Folder> up) {
  while (up != nullptr && up.use_count() == 1) {
    std::shared_ptr<Folder> next = std::move(up->parent_);
    up.reset();
    up = std::move(next);
  }
}

}  // namespace

#endif  // TOOLS_APEDEMUX_PLATFORM_FOLDER_CHAIN_H
