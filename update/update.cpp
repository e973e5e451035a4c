#include "update.h"

Update::Update(QWidget* parent) : QWidget(parent)
{
    hide();
}
