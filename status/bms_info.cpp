/*
 * Builds the page object hidden, so showing its parent keeps it hidden.
 */
#include "bms_info.h"

BMS_Info::BMS_Info(QWidget* parent) : QWidget(parent)
{
    hide();
}
