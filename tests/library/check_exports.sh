#!/usr/bin/env bash
# The shared library exports exactly the handle API, the board table and the CPLD's register map, the version
# printer and the module's entry point, and the native link names point at it.
set -euo pipefail
lib=$1
nm=${NM:-nm}
expected=$(cat <<'NAMES'
PyInit_PellixSDK
Pellix_VRCMD
Pellix_autoopen
Pellix_awaitsTrigger
Pellix_availableImage
Pellix_beginCaptureImage
Pellix_captureImage
Pellix_close
Pellix_del
Pellix_disableForceRead
Pellix_enableForceRead
Pellix_endCaptureImage
Pellix_flush
Pellix_getBoardFrameBytes
Pellix_getCtrlOutcome
Pellix_getSensorCfg
Pellix_getFrameSettings
Pellix_getFrameTime
Pellix_getStatistics
Pellix_getSingleFrame
Pellix_getUsbType
Pellix_getboardConfig
Pellix_isFrameReady
Pellix_newFrameBuffer
Pellix_open
Pellix_readImage
Pellix_readReg_16_16
Pellix_readReg_16_32
Pellix_readReg_16_8
Pellix_readReg_8_16
Pellix_readReg_8_8
Pellix_readRegChecked
Pellix_readSensorReg
Pellix_readUserData
Pellix_registerCtrls
Pellix_releaseFrame
Pellix_retainFrame
Pellix_scan
Pellix_scan_old
Pellix_scann
Pellix_setCamCfg
Pellix_setCtrlBudget
Pellix_setCtrlLatency
Pellix_setCtrlInterrupt
Pellix_shareFrame
Pellix_setCtrl
Pellix_setLogHandler
Pellix_setMode
Pellix_setboardConfig
Pellix_shot
Pellix_softTrigger
Pellix_softTriggerGroup
Pellix_statusName
Pellix_takeFrame
Pellix_trustCtrlScripts
Pellix_writeReg_16_16
Pellix_writeReg_16_32
Pellix_writeReg_16_8
Pellix_writeReg_8_16
Pellix_writeReg_8_8
Pellix_writeSensorReg
Pellix_writeUserData
pellix_cpld
pellix_products
pellix_products_num
pellix_usb_ids
pellix_usb_ids_num
printUSBVersion
NAMES
)
actual=$("$nm" -D --defined-only "$lib" | awk '{print $3}' | LC_ALL=C sort)
if [ "$actual" != "$(printf '%s\n' "$expected" | LC_ALL=C sort)" ]; then
  echo "exported symbols differ from the expected set:"
  diff <(printf '%s\n' "$expected" | LC_ALL=C sort) <(printf '%s\n' "$actual") || true
  exit 1
fi
# The SONAME is a library name that ldconfig indexes (lib*), and both link names beside the file point at it.
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[[ $soname =~ ^libPellixSDK\.so\.[0-9]+$ ]] || { echo "SONAME is '$soname', not libPellixSDK.so.N"; exit 1; }
for link in libPellixSDK.so "$soname"; do
  [ "$(readlink "$(dirname "$lib")/$link")" = "$(basename "$lib")" ] || { echo "$link does not point at the library"; exit 1; }
done
echo "exports: $(printf '%s\n' "$actual" | wc -l) symbols as expected"
