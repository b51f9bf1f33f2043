// qxStringObjList: a counted list of string objects.
#pragma once

#include "qxObjectList.h"

class qxStringObj;

QX_DECLARE_OBJECT_LIST(qxStringObjList, qxStringObj)
