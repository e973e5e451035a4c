#pragma once

#include <QString>

// File names that every system the tool runs on can hold: a file written on Linux may be copied to
// Windows, where some names open a device instead of a file and trailing dots and blanks are dropped.
namespace FileNames {

// Whether Windows takes `name` for a device: CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 (also with the
// superscript digits ¹²³), in any case, alone or followed by an extension ("nul.txt", "Com1.tar.gz"),
// with or without blanks before the dot.
bool isDeviceName(const QString& name);

// Whether `name` ends in a dot or a blank.
bool hasUnsafeEnd(const QString& name);

// `name` itself when it is neither a device name nor ends in a dot or a blank; else `name` with '_'
// after the device part ("CON.txt" -> "CON_.txt") and '_' added at the end ("a." -> "a._").
QString withoutDeviceName(const QString& name);

} // namespace FileNames
