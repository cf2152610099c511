/*
 * What sysfs says of a serial device: which USB adapter it belongs to. Reads
 * the files under the folder it is given, so that a tree made for a test
 * serves as well as /sys.
 */
#ifndef TAVREL_SYSFS_H
#define TAVREL_SYSFS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * For the device whose sysfs folder is devicePath (what /sys/dev/char/M:N
 * resolves to), the USB adapter it belongs to: "VID:PID SERIAL INTERFACE", or
 * "VID:PID @PORT INTERFACE" for an adapter without a serial number (PORT is the
 * USB port path, such as 1-1.4, and stays with the socket it is plugged in).
 * Empty for a device that is not on USB.
 */
void tavrelUsbIdentity(const char* devicePath, char* identity, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* TAVREL_SYSFS_H */
