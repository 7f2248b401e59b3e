// ms_sdk_helper.cpp - UFHelper.dll, the library the stand-in SDK imports:
// it loads only when the loader looks for it beside the SDK.
extern "C" __declspec(dllexport) int msSdkHelperReady() { return 0; }
