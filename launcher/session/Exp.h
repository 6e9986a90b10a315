#pragma once

#include "launcher/session/Thr.h"

namespace cdll {

// The session layer's exception: its text names the failure ("connect exp()!", ...).
class Exp : public Thr {
public:
    using Thr::Thr;
};

} // namespace cdll
