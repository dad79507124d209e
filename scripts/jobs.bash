# Sourced by the scripts: how many jobs their builds, tests and linters run
# at once. JOBS=N in the environment, else every CPU this machine has.
jobs=${JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]{0,3}$ ]]; then
  echo "${0##*/}: JOBS must be a number of jobs from 1 on, not '$jobs'" >&2
  exit 2
fi
