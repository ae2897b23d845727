#!/bin/sh
# KORVANE behind a wrapper script, for a BBS that runs its doors through one and reads nothing
# back from a door: the script runs the door, reads the call's result file, and acts on it.
#
#   korvane-wrapper.sh NODE NODE_DIRECTORY [door arguments ...]
#
# for example, as the door's command line of node 3: korvane-wrapper.sh 3 /srv/bbs/node3 /N3
#
# Set DOOR_DIR to the door's directory (where KORVA<node>.CFG lies) and fill in the two
# functions below with your BBS's own commands. Everything the script does is logged through
# logger(1), so you see it in the system log even while the functions only log.
set -u

DOOR_DIR=${DOOR_DIR:-/srv/bbs/doors/korvane}
node=${1:?usage: korvane-wrapper.sh NODE NODE_DIRECTORY [door arguments ...]}
node_dir=${2:?usage: korvane-wrapper.sh NODE NODE_DIRECTORY [door arguments ...]}
shift 2
result=$node_dir/KORVA$node.RES

# Lowers the caller's level in the BBS's own user base. Replace the logger line with your BBS's
# user tool; the name and the new level are in $1 and $2.
set_level() {
  logger -t korvane "node $KORVANE_NODE: would set the level of $1 to $2"
}

# Ends the call where the door could not cut the line itself (KORVANE_DROPPED_BY "closed": the
# BBS relays the caller, and only the BBS can hang up). Replace the logger line with what your
# BBS offers, for example a command that disconnects a node.
hang_up() {
  logger -t korvane "node $KORVANE_NODE: would hang up on $KORVANE_CALLER ($KORVANE_OUTCOME)"
}

cd "$DOOR_DIR" || exit 1
# Only a file this call writes counts: one left from an earlier call goes first.
rm -f "$result"
korvane "$@"
code=$?

if [ -f "$result" ]; then
  . "$result"
  logger -t korvane "node $KORVANE_NODE: $KORVANE_CALLER $KORVANE_NUMBER: $KORVANE_OUTCOME," \
    "level $KORVANE_LEVEL_BEFORE to $KORVANE_LEVEL_AFTER, dropped $KORVANE_DROPPED," \
    "exit $KORVANE_EXIT_CODE"
  if [ "$KORVANE_LEVEL_AFTER" != "$KORVANE_LEVEL_BEFORE" ]; then
    set_level "$KORVANE_CALLER" "$KORVANE_LEVEL_AFTER"
  fi
  case "$KORVANE_DROPPED_BY" in
    closed*) hang_up ;;
  esac
fi
exit "$code"
