// A JavaScriptCore context for tests of page scripts.
#pragma once

#include <jsc/jsc.h>

#include <string>
#include <string_view>

class JsContext {
public:
    JsContext() : context(jsc_context_new()) {}
    ~JsContext() { g_object_unref(context); }

    // Evaluates the code; the value as JSON text, or the exception's message.
    std::string run(std::string_view code) {
        JSCValue* value = jsc_context_evaluate(context, std::string(code).c_str(), static_cast<gssize>(code.size()));
        std::string text = "undefined";
        if (JSCException* exception = jsc_context_get_exception(context)) {
            text = std::string("exception: ") + jsc_exception_get_message(exception);
        } else if (!jsc_value_is_undefined(value)) {
            char* json = jsc_value_to_json(value, 0);
            text = json ? json : "unserializable";
            g_free(json);
        }
        jsc_context_clear_exception(context);
        g_object_unref(value);
        return text;
    }

    JsContext(const JsContext&) = delete;
    JsContext& operator=(const JsContext&) = delete;

private:
    JSCContext* context;
};
