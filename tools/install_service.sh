#!/bin/bash
# Registers Orvi Access as the service OrviAccess on Linux, the form of the installer's
# install_service.ps1 here: with systemd, when it runs, as the unit OrviAccess.service; else with
# the program's own stand-in service manager (src/platform/service_manager.h), which the tray and
# the update helper drive. The service starts on demand; the tray starts it at each logon.
#
#   install_service.sh PROGRAM DATABASE [127.0.0.1:PORT]
set -euo pipefail

SERVICE="OrviAccess"

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "用法：install_service.sh <程式> <資料庫> [127.0.0.1:連接埠]" >&2
  exit 2
fi
PROGRAM=$(readlink -f -- "$1")
DATABASE=$(readlink -m -- "$2")
BIND="${3-}"
[ -x "$PROGRAM" ] || { echo "找不到可執行的程式：$1；沒有註冊服務。" >&2; exit 1; }
if [ -n "$BIND" ] && [[ "$BIND" != *:* ]]; then
  echo "位址須為 IP:連接埠，例如 127.0.0.1:7010；沒有註冊服務。" >&2
  exit 2
fi
# Double quotes keep a path with spaces one word, for systemd and for the stand-in alike.
COMMAND="\"${PROGRAM}\" service \"${DATABASE}\"${BIND:+ ${BIND}}"

if [ -d /run/systemd/system ]; then
  [ "$(id -u)" -eq 0 ] || { echo "註冊系統服務需要系統管理員權限；沒有註冊服務。" >&2; exit 1; }
  UNIT="/etc/systemd/system/${SERVICE}.service"
  cat > "${UNIT}.tmp" <<UNIT_TEXT
[Unit]
Description=Orvi Access
After=network-online.target

[Service]
# The service says when it is ready: until then it is starting, which may take minutes on a large
# site's first start after an upgrade.
Type=notify
ExecStart=${COMMAND}
TimeoutStartSec=30min
Restart=no

[Install]
WantedBy=multi-user.target
UNIT_TEXT
  mv -f -- "${UNIT}.tmp" "$UNIT"
  systemctl daemon-reload
  echo "已註冊系統服務 ${SERVICE}（systemd），以 systemctl start ${SERVICE} 啟動。"
  exit 0
fi

# The stand-in keeps its registrations beside the program's registry file.
if [ -n "${ORVI_ACCESS_REGISTRY_FILE-}" ]; then
  FOLDER=$(dirname -- "$ORVI_ACCESS_REGISTRY_FILE")
elif [ "$(id -u)" -eq 0 ]; then
  FOLDER=/var/lib/orvi-access
else
  FOLDER="${HOME:-/tmp}/.local/state/orvi-access"
fi
mkdir -p -- "$FOLDER"
python3 - "${FOLDER}/service_${SERVICE}.json" "$COMMAND" <<'PY'
import json, os, sys
path, command = sys.argv[1:3]
registration = {}
try:
    with open(path, encoding="utf-8") as f:
        registration = json.load(f)
except (OSError, ValueError):
    pass
registration.update({"command_line": command, "start_type": "demand"})
temporary = path + ".tmp"
with open(temporary, "w", encoding="utf-8") as f:
    json.dump(registration, f, ensure_ascii=False, indent=2)
    f.flush()
    os.fsync(f.fileno())
os.replace(temporary, path)
PY
echo "已註冊服務 ${SERVICE}（程式內建的服務管理），由右下角程式啟動。"
