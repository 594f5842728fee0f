# The processes a script of this folder starts, ended by PID and nothing
# else, and its bounded waits. Sourced by session.sh and leave-join-rss.sh.

started=()
start() { started+=("$1"); }
alive() { kill -0 "$1" 2>/dev/null; }
# Waits at most $2 seconds for the process to end, false when it has not;
# once it has, its exit status is in ended_status.
ended_status=0
end_within() {
  local pid=$1 bound=$2 i
  for ((i = 0; i < bound * 10; ++i)); do
    if ! alive "$pid"; then
      ended_status=0
      wait "$pid" 2>/dev/null || ended_status=$?
      return 0
    fi
    sleep 0.1
  done
  return 1
}
stop() {
  local pid=$1
  if alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    if ! end_within "$pid" 10; then
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  fi
}
# Every process started, the last first.
stop_started() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; --i)); do
    stop "${started[i]}"
  done
}

# Polls the condition every wait_step seconds (0.2 unless set) for at most
# $1 seconds.
wait_step=0.2
wait_for() {
  local bound=$1 i steps
  shift
  steps=$(awk -v b="$bound" -v s="$wait_step" 'BEGIN { printf "%d", b / s }')
  for ((i = 0; i < steps; ++i)); do
    if "$@"; then
      return 0
    fi
    sleep "$wait_step"
  done
  return 1
}
