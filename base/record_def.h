// Empty mix-ins that give a record or interface its usual container types:
// struct foo : smart_def<foo>, vector_def<foo>, ... { };  then foo::sptr,
// foo::vector, foo::sptr_vector and foo::sptr_map name the shapes in which the
// programs pass foo around.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

template <class T>
struct smart_def {
    typedef boost::shared_ptr<T> sptr;
};

template <class T>
struct vector_def {
    typedef std::vector<T> vector;
};

template <class T>
struct sptr_vector {
    typedef std::vector<boost::shared_ptr<T>> sptr_vector_t;
};

template <class T>
struct sptr_map {
    typedef std::map<std::wstring, boost::shared_ptr<T>> sptr_map_t;
};

// Base of the interfaces that travel by shared pointer (tasks).
template <class T>
struct interface_base : smart_def<T>, vector_def<T>, sptr_vector<T> {};
