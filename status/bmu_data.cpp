/*
 * Starts hidden: showing the parent does not bring this widget up.
 */
#include "bmu_data.h"

BMU_Data::BMU_Data(QWidget* parent) : QWidget(parent)
{
    hide();
}
