/*
 * A scan of one constant table turns a kind number into its row, and the message text is built
 * from the same rows, so the two agree.
 */
#include "door/dropkinds.h"

#include "door/dropfile.h"

namespace {

constexpr DropKind kDropKinds[] = {
    {1, "VIVID", true, ".SYS", nullptr, {10, 11, 6, 0}, ReadVivid},
    {2, "DORINFO", true, ".DEF", nullptr, {4, 5, 12, 0}, ReadDorinfo},
    {3, "DOOR.SYS", false, "", nullptr, {1, 2, 19, 4}, ReadDoorSys},
    {4, "DOOR32.SYS", false, "", nullptr, {1, 3, 9, 11}, ReadDoor32},
    {5, "BBSDEV.DRP", false, "", "BBSDEV_DRP", {2, 0, 11, 18}, ReadBbsdev},
};

}  // namespace

const DropKind* FindDropKind(std::int32_t kind) {
  for (const DropKind& k : kDropKinds) {
    // Points into the static table: valid for the whole run, never freed.
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

String DropKindList() {
  String list;
  constexpr std::size_t kCount = sizeof kDropKinds / sizeof kDropKinds[0];
  for (std::size_t i = 0; i < kCount; ++i) {
    // With five rows, i = 4 puts " or " before the 5; i = 1 to 3 put a comma.
    if (i > 0) list += i + 1 == kCount ? " or " : ", ";
    list += LongToText(kDropKinds[i].kind).view();
  }
  return list;
}
