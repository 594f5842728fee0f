#pragma once

// The window tree's layered classes over the tests' own stores are compiled
// once, in the StoreInstances*.cpp files (library
// service_layer_test_stores), instead of in every compile group whose tests
// use a store: each store's header lists its classes in a macro
// SL_<NAME>_STORE_CLASSES(X), declares them with SL_TEST_STORE_EXTERN
// inside namespace service_layer, and one StoreInstances file instantiates
// them with SL_TEST_STORE_INSTANTIATE. A store defined in one test file
// only needs neither.

#define SL_TEST_STORE_EXTERN(...) extern template class __VA_ARGS__;
#define SL_TEST_STORE_INSTANTIATE(...) template class __VA_ARGS__;
