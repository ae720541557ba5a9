// The whole JSON element model: every kind of value and the element that
// holds any of them.
#pragma once

#include "contrib/cajun/json/array.h"
#include "contrib/cajun/json/exception.h"
#include "contrib/cajun/json/object.h"
#include "contrib/cajun/json/unknown_element.h"
#include "contrib/cajun/json/visitor.h"
