#pragma once

#include <cstdint>
#include <vector>

#include "core/FixedVector.h"
#include "model/Polygon.h"
#include "model/Triangle.h"

// Largest number of points: a triangle key packs each index into 21 bits.
constexpr unsigned long kDelaunayMaxPoints = 0x200000;

// Delaunay triangles of the 2-D points, found through their Voronoi cells, each clipped by one
// triangle a hundred times the size of the set: triangles whose circumcentre lies outside it (thin
// slivers along the hull) are missing, and points on one line give none. Every triangle starts
// with its lowest index and has a negative cross product (clockwise with the y axis up); the list
// is sorted by the triangles' keys, so it does not depend on the order of the points. Identical
// points do not cut each other's cells; a set of one repeated point or with a non-finite
// coordinate has no triangles. Returns 0 with the list replaced, -1 for fewer than 3
// points, -2 for more than kDelaunayMaxPoints; on failure the list is untouched.
int DelaunayTriangulation(std::vector<Triangle>& triangles, std::vector<vm::Vector2> points);

// Unit direction of the largest spread of the points about centre; (1, 0) for fewer than 2 points.
vm::Vector2 major_axis(std::vector<vm::Vector2> points, const vm::Vector2& centre);

// Sorts order[0 .. points.size() - 1] (indices into points) by ascending axis . point; equal keys
// end up in no defined order.
void sort_axis(unsigned int* order, const std::vector<vm::Vector2>& points,
               const vm::Vector2& axis);

// Cuts p's cell with the perpendicular bisector of p and q (point index id): the part on q's
// side goes, the new edge carries id. A bisector beyond the cell's max radius leaves it alone.
void poly_cut(Polygon& cell, const vm::Vector2& p, const vm::Vector2& q, long id);

// The point of segment a-b where d . x = h; a and b must lie on different sides.
vm::Vector2 intersection(const vm::Vector2& a, const vm::Vector2& b, const vm::Vector2& d,
                         double h);

// Key of the triangle of three point indices (each below 2^21), the same in any order: lowest in
// bits 0-20, middle in bits 21-41, highest in bits 42-62.
uint64_t make_key(long x, long y, long z);
