#pragma once

// Colour class of text in the log view; Out and Err double as the kinds of engine output.
enum class LogTag { Out, Err, Ok };
