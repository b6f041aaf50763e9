#include "app/state/app_state.hpp"
