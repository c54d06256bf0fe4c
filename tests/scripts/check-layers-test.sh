#!/usr/bin/env bash
# The layer check passes on the repository, and fails on trees with a planted upward include, a
# folder including a peer on its own floor, the core including a program, and the core outside
# platform/ including a system header.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
check=$here/scripts/check-layers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$check" "$here" || { echo "FAIL: the repository breaks its own layers"; exit 1; }

failures=0
# expect_outcome NAME EXPECTED_STATUS FILE INCLUDED... (an INCLUDED in angle brackets is written as it is)
expect_outcome() {
  local name=$1 want=$2 file=$3 tree=$work/$1 got=0
  shift 3
  mkdir -p "$tree/$(dirname "$file")"
  for included in "$@"; do
    if [[ $included == \<* ]]; then
      printf '#include %s\n' "$included" >>"$tree/$file"
    else
      printf '#include "%s"\n' "$included" >>"$tree/$file"
    fi
  done
  "$check" "$tree" >"$tree.out" 2>&1 || got=$?
  if [[ $got != "$want" ]]; then
    echo "FAIL: $name: exit $got, wanted $want"; cat "$tree.out"; failures=$((failures + 1))
  elif [[ $want != 0 ]] && ! grep -q "^$tree/$file:" "$tree.out"; then
    echo "FAIL: $name: the offending line is not named"; cat "$tree.out"; failures=$((failures + 1))
  fi
}

expect_outcome downward 0 events/A.cpp "rules/Manager.h" "platform/Files.h" "events/B.h" "gtest/gtest.h"
expect_outcome upward 1 platform/A.h "app/HV4App.h"
expect_outcome upward_later_line 1 rules/A.cpp "platform/Files.h" "events/DSManager.h"
expect_outcome peer 1 logging/A.cpp "trust/Publishers.h"
expect_outcome program 1 events/A.cpp "sim/SimHost.h"
expect_outcome program_too_high 1 sim/A.cpp "rules/Manager.h"
expect_outcome host_shares_the_driver 0 host/A.cpp "filterdriver/DriverState.h" "driver/DeviceProtocol.h"
expect_outcome core_includes_the_shared_driver 1 events/A.cpp "filterdriver/DriverState.h"
expect_outcome shared_driver_includes_a_host 1 filterdriver/A.cpp "sim/SimHost.h"
expect_outcome shared_driver_too_high 1 filterdriver/A.cpp "rules/Manager.h"
expect_outcome tests_anything 0 tests/app/A.cpp "app/HV4App.h" "sim/SimHost.h" "<sys/socket.h>" "<csignal>"
expect_outcome core_standard_headers 0 app/A.cpp "<vector>" "<cerrno>" "<ctime>" "<sqlite3.h>"
expect_outcome core_sys_header 1 driver/A.cpp "<vector>" "<sys/socket.h>"
expect_outcome core_unistd 1 logging/A.h "<unistd.h>"
expect_outcome core_fcntl 1 inspection/A.cpp "<fcntl.h>"
expect_outcome core_signal_h 1 app/A.cpp "<signal.h>"
expect_outcome core_csignal 1 events/A.cpp "<csignal>"
expect_outcome system_headers_where_they_belong 0 platform/A.cpp "<sys/mman.h>" "<unistd.h>" "<csignal>"
expect_outcome programs_and_windows_call_the_system 0 host/A.cpp "<sys/socket.h>" "<fcntl.h>"
expect_outcome windows_call_the_system 0 ui/A.cpp "<unistd.h>"
expect_outcome shared_driver_calls_the_system 0 filterdriver/A.cpp "<sys/mman.h>"

[[ $failures == 0 ]] && echo "check-layers: all cases passed"
exit $((failures > 0))
