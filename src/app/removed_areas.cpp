/*
 * Packs area paths end to end in one byte array, where each path starts at the end of the one
 * before.
 */
#include "app/removed_areas.h"

#include <cstring>

namespace {

// Ends of 9 and 16 put path 1 at bytes 9 to 15; an index equal to count gives the first free byte.
std::size_t StartOf(const RemovedAreas& areas, std::size_t index) {
  return index == 0 ? 0 : areas.ends[index - 1];
}

}  // namespace

void ForgetRemovedAreas(RemovedAreas& areas) {
  areas.count = 0;
}

bool RoomForAnotherArea(const RemovedAreas& areas) {
  // Needs 255 bytes free however short the next path is: 65281 used still pass, 65282 do not.
  return areas.count < kMostRemovedAreas &&
         kRemovedAreaRoom - StartOf(areas, areas.count) >= kLongestAreaPath;
}

void KeepRemovedArea(RemovedAreas& areas, const AreaPathBuffer& path) {
  if (!RoomForAnotherArea(areas)) return;
  std::size_t start = StartOf(areas, areas.count);
  std::memcpy(areas.bytes + start, path.bytes, path.length);
  areas.ends[areas.count] = start + path.length;
  areas.tooLong[areas.count] = path.tooLong;
  ++areas.count;
}

void TakeRemovedArea(const RemovedAreas& areas, std::size_t index, AreaPathBuffer* path) {
  std::size_t start = StartOf(areas, index);
  path->length = areas.ends[index] - start;
  path->tooLong = areas.tooLong[index];
  std::memcpy(path->bytes, areas.bytes + start, path->length);
}
