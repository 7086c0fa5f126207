#!/usr/bin/env bash
# A private PostgreSQL for tests: no TCP, one unix socket in a folder of its own, trust
# authentication (nothing outside the folder can reach it).
#   bash tests/board/postgres.sh start DIR   makes DIR (empty or missing), initdb, starts the
#                                            server and prints its conninfo on one line:
#                                            host=DIR dbname=tumblerun user=postgres
#   bash tests/board/postgres.sh stop DIR    stops it and removes DIR
# As root, the server runs as the `postgres` user (initdb refuses root); otherwise as the caller,
# with the caller's name as the user. Debian's postgresql-15 (scripts/setup.sh installs it).
set -euo pipefail
bin=${POSTGRES_BIN:-/usr/lib/postgresql/15/bin}
command=${1:-} dir=${2:-}
[[ ($command == start || $command == stop) && -n $dir ]] || { echo "usage: postgres.sh start|stop DIR" >&2; exit 2; }

if [[ $(id -u) -eq 0 ]]; then
  user=postgres
  as_user() { runuser -u postgres -- "$@"; }
else
  user=$(id -un)
  as_user() { "$@"; }
fi

if [[ $command == stop ]]; then
  [[ -d $dir ]] || exit 0
  [[ -f $dir/data/postmaster.pid ]] && as_user "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
  exit 0
fi

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# A unix socket's path has at most 107 bytes.
((${#dir} <= 80)) || { echo "postgres.sh: $dir is too long a path for a socket" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] && chown postgres: "$dir"
as_user "$bin/initdb" -D "$dir/data" -U "$user" --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
  { cat "$dir/initdb.log" >&2; exit 1; }
as_user "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
  -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=on -c max_connections=200" start >/dev/null ||
  { cat "$dir/server.log" >&2; exit 1; }
as_user "$bin/createdb" -h "$dir" -U "$user" tumblerun
echo "host=$dir dbname=tumblerun user=$user"
