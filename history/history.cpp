/*
 * Constructs a History that holds nothing beyond its QObject base.
 */
#include "history.h"

History::History(QObject* parent) : QObject(parent) {}
