// The area paths of the lines a pass removed, kept until the new
// SQUISH.CFG is in place: only then are their report lines shown and
// their bases deleted. The room is fixed; when it cannot take one more
// path of the longest kind, the pass keeps the tag's further lines, and
// another round of the same answer removes them.
#pragma once

#include <cstddef>

#include "app/line_pass.h"

constexpr std::size_t kRemovedAreaRoom = 64 * 1024;
constexpr std::size_t kMostRemovedAreas = 1024;

struct RemovedAreas {
  unsigned char bytes[kRemovedAreaRoom];
  std::size_t ends[kMostRemovedAreas];  // where each path ends in Bytes
  bool tooLong[kMostRemovedAreas];      // longer than a report line shows: not deleted
  std::size_t count = 0;
};

void ForgetRemovedAreas(RemovedAreas& areas);
bool RoomForAnotherArea(const RemovedAreas& areas);
// Only when there is room for it.
void KeepRemovedArea(RemovedAreas& areas, const AreaPathBuffer& path);
// The Index-th path kept, in the order of the lines.
void TakeRemovedArea(const RemovedAreas& areas, std::size_t index, AreaPathBuffer* path);
