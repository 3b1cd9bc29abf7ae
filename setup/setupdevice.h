#pragma once
// The setup front-end's device code and OS name. The code is the MD5 of the
// system volume's serial, the processor name and the baseboard maker and
// product, joined by "|". Its rule is the setup's own: registry texts lose
// trailing spaces only, and a baseboard without both values is left out, so on
// some machines it differs from the main program's code.

#include <QString>

namespace ksetup {

// The code of this machine, computed on first use and kept for the process; an
// empty result is computed again at the next call.
QString deviceCode();
// Forgets the kept code (a test that changes the machine).
void resetDeviceCodeCache();
// A fresh computation: 32 lower-case hexadecimal digits, or empty when no part
// is available.
QString computeDeviceCode();
// The text that is hashed (the parts joined by "|"), empty without parts.
QString deviceCodeText();

// "<ProductName> <major>.<minor>.<build>", or "Windows <version>" without a
// product name; for the User-Agent.
QString osDisplayName();

// A REG_SZ or REG_EXPAND_SZ value below HKEY_LOCAL_MACHINE, unexpanded, up to
// its first zero, trailing spaces removed; empty for any other type or failure.
QString readHklmString(const QString& key, const QString& valueName);
// The value of an environment variable, untrimmed; empty when unset.
QString readEnvironmentString(const QString& name);
QString cpuName();
// "<maker>|<product>"; the separator is there even when a value is empty.
QString baseboardText();
// The serial of the system drive's volume in lower-case hexadecimal.
QString systemVolumeSerial();
// MD5 of the UTF-8 text in lower-case hexadecimal; empty for an empty text.
QString md5Hex(const QString& text);

} // namespace ksetup
