// Keeps the process from ending in the middle of placing a bundle. An install holds a PlacingTurn
// from the moment it begins to place a verified package until its own files are gone; a program about
// to end calls finish_placing_before_exit, after which no new placing begins, and which waits for those
// under way. What comes before placing (a download, a check) is simply dropped when the process ends.
// Safe from any thread; the state is the process's own.
#pragma once

namespace quillbeat {

class PlacingTurn {
 public:
  // Waits for ever once finish_placing_before_exit has been called: the process is ending, and this
  // placing must not begin.
  PlacingTurn();
  ~PlacingTurn();
  PlacingTurn(const PlacingTurn&) = delete;
  PlacingTurn& operator=(const PlacingTurn&) = delete;
};

// Lets no new PlacingTurn begin and waits until none is held. Called once, right before the process
// ends; it returns at once when no bundle is being placed.
void finish_placing_before_exit();

}  // namespace quillbeat
